// The jov program given deeply nested programs, run as a user runs it ("jov /DA model.jov
// out.log") with the usual 8 MB stack: what it cannot follow ends with a clear message in its
// log and exit status 1, never with a signal; long chains of values evaluate.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/batch_child.h"

namespace jov {
namespace {

using Outcome = fixture::BatchOutcome;

// Runs "jov /DA model.jov out.log" in `folder` with a stack limit of 8 MB.
Outcome run_batch(const std::string& folder) {
    fixture::BatchLimits limits;
    limits.stack = rlim_t{8} << 20;
    return fixture::run_jov_batch(folder, limits);
}

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct DeepCase {
    const char* name;
    std::string program;
    const char* message;
};

TEST(DeepProgramBatch, ProgramsTooDeepEndWithTheirMessageAndStatusOne) {
    const std::vector<DeepCase> cases = {
        {"20,000 nested parentheses",
         "value V = " + repeat("(\n", 20000) + "1" + repeat(")\n", 20000) + ";\nsequence: get V\n",
         "\r\n*** ERROR *** Expression nested too deeply (more than 1000 levels)\r\n"},
        {"20,000 nested calls",
         "value V = " + repeat("abs(\n", 20000) + "1" + repeat(")\n", 20000) +
             ";\nsequence: get V\n",
         "\r\n*** ERROR *** Expression nested too deeply (more than 1000 levels)\r\n"},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        ASSERT_EQ(write_file_atomic(path_join(folder.path(), "model.jov"), c.program), 0);
        const Outcome o = run_batch(folder.path());
        EXPECT_EQ(o.signal, 0);
        ASSERT_TRUE(o.exited);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("Expected value ="), std::string::npos) << o.log;
    }
}

// "value V1 = <first>;" then "value Vk = V<k-1> + 1;" up to Vn, read by "get V<n> / 1000".
std::string value_chain(int n, const std::string& first) {
    std::string values = "value V1 = " + first + ";\n";
    values.reserve(static_cast<std::size_t>(n) * 32);
    for (int k = 2; k <= n; ++k)
        values += "value V" + std::to_string(k) + " = V" + std::to_string(k - 1) + " + 1;\n";
    values += "sequence: get V" + std::to_string(n) + " / 1000\n";
    return values;
}

// How deep values refer to each other is bounded by memory, not by the native stack: a chain
// of a million values evaluates link by link. V1 = 1 and each link adds 1, so V1000000 is
// 1,000,000 and the program's result 1000. The sanitizer build runs the program several times
// slower (the million took half the child's time there on an idle machine): it takes 200,000
// values, as many as the cycle below, still far more than the native stack holds, for 200.
TEST(DeepProgramBatch, AChainOfAMillionValuesEvaluates) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kValues = 200000;
    const char* const expected = "\r\nExpected value = 200.0\r\n";
#else
    constexpr int kValues = 1000000;
    const char* const expected = "\r\nExpected value = 1000.0\r\n";
#endif
    testing::TempFolder folder;
    ASSERT_EQ(write_file_atomic(path_join(folder.path(), "model.jov"), value_chain(kValues, "1")),
              0);
    const Outcome o = run_batch(folder.path());
    EXPECT_EQ(o.signal, 0);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find(expected), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("ERROR"), std::string::npos) << o.log;
}

// A cycle longer than what the native stack holds is still found: V1 reads the last value.
TEST(DeepProgramBatch, ALongCycleOfValuesIsReportedAsRecursion) {
    testing::TempFolder folder;
    ASSERT_EQ(
        write_file_atomic(path_join(folder.path(), "model.jov"), value_chain(200000, "V200000")),
        0);
    const Outcome o = run_batch(folder.path());
    EXPECT_EQ(o.signal, 0);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.log.find("is recursively defined"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("Expected value ="), std::string::npos) << o.log;
}

}  // namespace
}  // namespace jov
