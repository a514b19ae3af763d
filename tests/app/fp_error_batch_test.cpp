// Floating-point faults met while programs evaluate, run as a user runs them ("jov /DA
// model.jov out.log"): the error block of the log (the message and the event states of the path
// where the fault happened) for each program of the table. The expected blocks are the logs of
// the interpreter that cleared and tested the flags around every operation; the flags are now
// cleared only when set, so any stale flag or a check in the wrong place changes a message or
// the path reported.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/batch_child.h"

namespace jov {
namespace {

using Outcome = fixture::BatchOutcome;

Outcome run_batch(const std::string& folder) { return fixture::run_jov_batch(folder); }

// From "*** ERROR ***" up to the time-stamped line that ends the run; empty without an error.
std::string error_block(const std::string& log) {
    const std::size_t from = log.find("*** ERROR ***");
    if (from == std::string::npos) return "";
    const std::size_t end = log.find("  Error running analysis", from);
    if (end == std::string::npos) return log.substr(from);
    const std::size_t line = log.rfind("\r\n", end);
    return log.substr(from, line == std::string::npos || line < from ? end - from
                                                                      : line + 2 - from);
}

const std::string kInvalid =
    "*** ERROR *** Floating point math: invalid.  May occur when:\r\n"
    "\t- arithmetic is performed on JOV strings;  e.g., \"abc\"+1\r\n"
    "\t- zero is divided by zero\r\n\r\n";
const std::string kZeroDivide = "*** ERROR *** Floating point math: zero divide\r\n\r\n";
const std::string kOverflow = "*** ERROR *** Floating point math: overflow\r\n\r\n";

struct FaultCase {
    const char* name;
    const char* program;
    std::string block;  // empty: the run succeeds with `result`
    const char* result;
};

TEST(FpErrorBatch, EachFaultIsReportedWithItsMessageAndPath) {
    const std::string no_states = "Event states:\r\n";
    // A hundred endpoints: 99 values a few units in the last place apart, then one far away (and
    // below 2^1000): the risk profile's guesses of where a value falls must not overflow.
    std::string close_and_far = "chance C.{";
    for (int k = 0; k < 100; ++k) close_and_far += (k ? ", s" : "s") + std::to_string(k);
    close_and_far += "} = {";
    for (int k = 0; k < 99; ++k) close_and_far += k ? ", 0.01" : "0.01";
    close_and_far += "};\nvalue V given C = ";
    for (int k = 0; k < 99; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g, ", 1.0 + k * 0x1p-52);
        close_and_far += text;
    }
    close_and_far += "1e292;\nsequence:\ngamble on C then get V\n";
    const std::vector<FaultCase> cases = {
        {"division by zero", "value Z = 0;\nvalue A = 1 / Z;\nsequence: get A\n",
         kZeroDivide + no_states, nullptr},
        {"product overflows", "value B = 1e300;\nvalue A = B * B * 2;\nsequence: get A\n",
         kOverflow + no_states, nullptr},
        {"exp overflows", "value Z = 0;\nvalue A = exp(1000 - Z) + 1;\nsequence: get A\n",
         kOverflow + no_states, nullptr},
        {"zero over zero", "value Z = 0;\nvalue A = Z / Z + 1;\nsequence: get A\n",
         kInvalid + no_states, nullptr},
        {"fault read through a chain of values",
         "value Z = 0;\nvalue A = 5 / Z;\nvalue B = A + 1;\nvalue C = B * 2;\nsequence: get C\n",
         kZeroDivide + no_states, nullptr},
        {"fault after clean operations",
         "value Z = 0;\nvalue A = (Z + 1) * 3 - 2 / Z;\nsequence: get A\n",
         kZeroDivide + no_states, nullptr},
        {"fault on the branch taken",
         "value Z = 0;\nvalue A = Z == 0 ? 1 / Z : 7;\nsequence: get A\n",
         kZeroDivide + no_states, nullptr},
        {"built-in divides by zero", "value Z = 0;\nvalue A = @sln(100, 0, Z) + 1;\nsequence: get A\n",
         kZeroDivide + no_states, nullptr},
        {"arithmetic on a string", "value S = \"abc\";\nvalue A = S + 1;\nsequence: get A\n",
         kInvalid + no_states, nullptr},
        {"string argument of a built-in",
         "value S = \"abc\";\nvalue A = @sln(1000, S, 9);\nsequence: get A\n",
         kInvalid + no_states, nullptr},
        {"string among the cash flows",
         "value S = \"abc\";\nvalue A = @npv(0.1, S);\nsequence: get A\n", kInvalid + no_states,
         nullptr},
        {"power overflows", "value Z = 0;\nvalue A = 10 ^ (400 + Z);\nsequence: get A\n",
         kOverflow + no_states, nullptr},
        {"log of a negative number", "value M = -1;\nvalue A = log(M) + 1;\nsequence: get A\n",
         "*** ERROR *** log: argument domain error\r\n\r\n" + no_states, nullptr},
        {"difference overflows",
         "value B = -1e308;\nvalue C = 1e308;\nvalue A = B - C;\nsequence: get A\n",
         kOverflow + no_states, nullptr},
        {"modulus by zero", "value Z = 0;\nvalue A = mod(5, Z) + 1;\nsequence: get A\n",
         kInvalid + no_states, nullptr},
        {"division folded while compiling", "value A = 1 / 0;\nsequence: get A\n",
         "*** ERROR *** Floating point math: zero divide\r\n", nullptr},
        {"product folded while compiling", "value A = 1e308 * 10;\nsequence: get A\n",
         "*** ERROR *** Floating point math: overflow\r\n", nullptr},
        {"payoff of one path divides zero by zero",
         "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
         "value Gain given Bid, Win = 500, 0, 150, 0;\n"
         "value Cut given Bid, Win = 1, 0, 1, 1;\nvalue Pay = Gain / Cut;\n"
         "sequence:\ndecide on Bid then gamble on Win then get Pay\n",
         kInvalid + "Event states:\r\n\tset Win.no;\r\n\tset Bid.high;\r\n", nullptr},
        {"the last path of eight faults",
         "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
         "chance Rain.{wet, dry} = {0.4};\nvalue Gain given Bid, Win = 500, 0, 150, 0;\n"
         "value Cut given Bid, Win, Rain = 1, 1, 1, 1, 1, 1, 1, 0;\n"
         "value Pay = exp(Gain / Cut / 1000) * 2 - 1;\nsequence:\n"
         "decide on Bid then gamble on Win then gamble on Rain then get Pay\n",
         kInvalid + "Event states:\r\n\tset Rain.dry;\r\n\tset Win.no;\r\n\tset Bid.low;\r\n",
         nullptr},
        {"one path's product overflows",
         "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
         "value Big given Bid, Win = 1, 1, 300, 1;\nvalue Pay = 10 ^ Big * 10 ^ Big;\n"
         "sequence:\ndecide on Bid then gamble on Win then get Pay\n",
         kOverflow + "Event states:\r\n\tset Win.yes;\r\n\tset Bid.low;\r\n", nullptr},
        {"utility of a large loss",
         "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
         "value Gain given Bid, Win = 500, 0, 150, -1e6;\nsequence:\n"
         "use tolerance 1 then decide on Bid then gamble on Win then get Gain\n",
         "*** ERROR *** Exponential utility function range error\r\n\r\n"
         "Event states:\r\n\tset Win.no;\r\n\tset Bid.low;\r\n",
         nullptr},
        // A payoff whose value is a string fails where it is read, whatever follows it (a sum
        // that only carries the string on raises no flag of its own).
        {"string payoff before a chance node",
         "chance C.{x, y} = {0.5};\nchance E.{p, q} = {0.5};\nvalue S given C = 1, \"abc\";\n"
         "sequence:\ngamble on C then get S then gamble on E then get 2\n",
         kInvalid + "Event states:\r\n\tset E.(inactive);\r\n\tset C.y;\r\n", nullptr},
        {"string payoff at an endpoint",
         "chance C.{x, y} = {0.5};\nvalue S given C = 1, \"abc\";\n"
         "sequence:\ngamble on C then get S\n",
         kInvalid + "Event states:\r\n\tset C.y;\r\n", nullptr},
        {"string payoff before a decision",
         "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
         "decision D.{a, b};\nvalue S given Bid, Win = 1, 1, \"abc\", 1;\n"
         "sequence:\ndecide on Bid then gamble on Win then get 1 then get S then decide on "
         "D then get 2\n",
         kInvalid + "Event states:\r\n\tset D.(inactive);\r\n\tset Win.yes;\r\n\tset Bid.low;\r\n",
         nullptr},
        // A string read as a number by a utility, its inverse, an objective or an average over
        // an unknown event fails where it is read, like a string payoff.
        {"string utility of an endpoint",
         "chance C.{x, y} = {0.5};\nvalue G given C = 1, 5;\nvalue S = \"abc\";\nsequence:\n"
         "use utility $ > 2 ? S : $, $ then gamble on C then get G\n",
         kInvalid + "Event states:\r\n\tset C.y;\r\n", nullptr},
        // The decision turns its best expected utility, 5, back into a value on C's first
        // branch.
        {"string inverse utility at a decision",
         "decision D.{a, b};\nchance C.{x, y} = {0.5};\nvalue H given D = 1, 5;\n"
         "value S = \"abc\";\nsequence:\n"
         "use utility $, $ > 2 ? S : $ then gamble on C then decide on D then get H\n",
         kInvalid + "Event states:\r\n\tset C.x;\r\n\tset D.(inactive);\r\n", nullptr},
        // The inner scope ends on E's first branch, before its value reaches the tolerance.
        {"string inverse utility of an inner scope",
         "chance C.{x, y} = {0.5};\nchance E.{p, q} = {0.5};\nvalue G given C = 1, 5;\n"
         "value S = \"abc\";\nsequence:\nuse tolerance 100 then gamble on E then use utility "
         "$, $ > 2 ? S : $ then gamble on C then get G\n",
         kInvalid + "Event states:\r\n\tset E.p;\r\n\tset C.(inactive);\r\n", nullptr},
        {"string objective compared by a decision",
         "decision D.{a, b};\nvalue H given D = 1, 5;\nvalue S = \"abc\";\n"
         "sequence(2, $1 > 2 ? S : $1 + $2):\ndecide on D then get H, 1\n",
         kInvalid + "Event states:\r\n\tset D.b;\r\n", nullptr},
        {"string second objective at an endpoint",
         "chance C.{x, y} = {0.5};\nvalue G given C = 1, 5;\nvalue S = \"abc\";\n"
         "sequence(2, {$1, $1 > 2 ? S : $2}):\ngamble on C then get G, 1\n",
         kInvalid + "Event states:\r\n\tset C.y;\r\n", nullptr},
        // Averaged over the unknown Market, the string of its second state is met.
        {"string averaged over an unknown event",
         "decision Invest.{yes, no};\nchance Market.{good, bad} = {0.6};\n"
         "value Payoff given Invest, Market = 100, \"abc\", 0, 0;\nsequence:\n"
         "dont gamble on Market then decide on Invest then get Payoff\n",
         kInvalid + "Event states:\r\n\tset Market.bad;\r\n\tset Invest.yes;\r\n", nullptr},
        // The constraint halts C's node with a string as the path's value.
        {"string left by a halt",
         "chance C.{x, y} = {0.5};\nvalue Cost = 60;\nvalue Prize given C = 100, 20;\n"
         "value S = \"abc\";\nsequence(1, , constraint = $1 < -50 ? halt(S) : 0):\n"
         "pay Cost then gamble on C then get Prize\n",
         kInvalid + "Event states:\r\n\tset C.(inactive);\r\n", nullptr},
        // Faults that are not met leave no trace: a skipped branch, clean arithmetic.
        {"fault on the branch skipped", "value Z = 0;\nvalue A = Z ? 1 / Z : 7;\nsequence: get A\n",
         "", "\r\nExpected value = 7.0\r\n"},
        {"no fault", "value Z = 2;\nvalue A = (Z + 1) * 3 - 2 / Z;\nsequence: get A\n", "",
         "\r\nExpected value = 8.0\r\n"},
        // Numbers in all those places: yes averages to 0.6 * 100 - 0.4 * 80 = 28, its objective
        // is 2 * 28 and its utility the cap 50; no has objective 0 + 1 and utility 1.
        {"numbers in the utility, objective and average",
         "decision Invest.{yes, no};\nchance Market.{good, bad} = {0.6};\nvalue S = -80;\n"
         "value Payoff given Invest, Market = 100, S, 0, 0;\n"
         "sequence(2, $1 > 2 ? 2 * $1 : $1 + $2):\nuse utility $ > 50 ? 50 : $, $ then dont "
         "gamble on Market then decide on Invest then get Payoff, 1\n",
         "", "\r\nExpected value = 56.0\r\nCertain equivalent = 50.0\r\n"},
        {"risk profile of close values and a far one", close_and_far.c_str(), "",
         "\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n1.0,\t1.0,\t1.0\r\n"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        ASSERT_EQ(write_file_atomic(path_join(folder.path(), "model.jov"), c.program), 0);
        const Outcome o = run_batch(folder.path());
        ASSERT_TRUE(o.exited);
        EXPECT_EQ(error_block(o.log), c.block) << o.log;
        if (c.block.empty()) {
            EXPECT_EQ(o.status, 0) << o.log;
            EXPECT_NE(o.log.find(c.result), std::string::npos) << o.log;
        } else {
            EXPECT_EQ(o.status, 1) << o.log;
            EXPECT_EQ(o.log.find("Expected value ="), std::string::npos) << o.log;
        }
    }
}

}  // namespace
}  // namespace jov
