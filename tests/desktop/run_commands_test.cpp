// The run commands' method checks, case by case against the rules worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui/run_commands.h"

namespace jov {
namespace {

TEST(RunCommands, TheMethodThatRunsAndTheRefusals) {
    struct Case {
        int id;
        bool explicit_method;
        bool needs_monte_carlo;
        int own_command;
        int want_command;
        const char* want_refusal;
    };
    const Case cases[] = {
        // Ribbon ids become the menu ids of the same method.
        {6036, false, false, 6005, 6004, nullptr},
        {6037, false, false, 6004, 6005, nullptr},
        {6038, false, false, 6004, 6006, nullptr},
        {6039, false, true, 6004, 6007, nullptr},
        // Monte Carlo without a continuous event: refused when chosen, else the own method.
        {6007, true, false, 6005, 0, kMonteCarloNeedsContinuous},
        {6039, false, false, 6005, 6005, nullptr},
        {6007, false, false, 6006, 6006, nullptr},
        // Another method with a continuous event: refused when chosen, else Monte Carlo.
        {6004, true, true, 6007, 0, kMustRunMonteCarlo},
        {6005, true, true, 6007, 0, kMustRunMonteCarlo},
        {6006, true, true, 6007, 0, kMustRunMonteCarlo},
        {6036, false, true, 6007, 6007, nullptr},
        {6038, false, true, 6007, 6007, nullptr},
        // What fits runs as asked.
        {6005, true, false, 6004, 6005, nullptr},
        {6007, true, true, 6004, 6007, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " explicit " << c.explicit_method
                                          << " mc " << c.needs_monte_carlo);
        const RunCommandChoice choice =
            choose_run_command(c.id, c.explicit_method, c.needs_monte_carlo, c.own_command);
        EXPECT_EQ(choice.command, c.want_command);
        if (c.want_refusal == nullptr) {
            EXPECT_EQ(choice.refusal, nullptr);
        } else {
            ASSERT_NE(choice.refusal, nullptr);
            EXPECT_STREQ(choice.refusal, c.want_refusal);
        }
    }
}

TEST(RunCommands, OutputsThatNeedFullTreeEnumeration) {
    struct Case {
        bool explicit_method;
        int command;
        bool record;
        bool correlations;
        bool ruled_out;
        int want_method;
        const char* want_refusal;
    };
    const Case cases[] = {
        // Not chosen explicitly: the outputs turn any method into full tree enumeration.
        {false, 6004, true, false, false, 1, nullptr},
        {false, 6006, false, true, false, 1, nullptr},
        {false, 6004, false, false, false, 0, nullptr},
        {false, 6006, false, false, false, 2, nullptr},
        // Correlations the model rules out force nothing and refuse nothing.
        {false, 6004, false, true, true, 0, nullptr},
        {true, 6004, false, true, true, 0, nullptr},
        // Chosen explicitly: refused, recording before correlations.
        {true, 6004, true, false, false, 0, kRecordingNeedsFullTree},
        {true, 6006, true, true, false, 2, kRecordingNeedsFullTree},
        {true, 6004, false, true, false, 0, kCorrelationsNeedFullTree},
        {true, 6005, true, true, false, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " explicit " << c.explicit_method
                                          << " record " << c.record << " corr "
                                          << c.correlations);
        const bool force =
            forces_full_tree(c.explicit_method, c.record, c.correlations, c.ruled_out);
        const int method = method_of_command(c.command, force);
        EXPECT_EQ(method, c.want_method);
        const char* refusal = method_output_refusal(method, c.record, c.correlations, c.ruled_out);
        if (c.want_refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr);
        } else {
            ASSERT_NE(refusal, nullptr);
            EXPECT_STREQ(refusal, c.want_refusal);
        }
    }
}

TEST(RunCommands, TheCommandThatShowsADocumentsMethod) {
    struct Case {
        MethodFacts facts;
        int menu;
        int ribbon;
    };
    const Case cases[] = {
        {{0, false, false, false, false}, 6004, 6036},
        {{1, false, false, false, false}, 6005, 6037},
        // Method 2 is hybrid until the model requires simulation or a context ran Monte Carlo.
        {{2, false, false, false, false}, 6006, 6038},
        {{2, true, false, false, false}, 6006, 6038},
        {{2, false, true, false, false}, 6007, 6039},
        {{2, false, false, false, true}, 6007, 6039},
        // Not chosen: the method a run would choose.
        {{-1, false, false, false, false}, 6004, 6036},
        {{-1, false, false, true, false}, 6005, 6037},
        {{-1, true, false, true, false}, 6006, 6038},
        {{-1, false, true, false, false}, 6007, 6039},
        // Outside 0 ... 2.
        {{3, false, false, false, false}, -1, -1},
        {{7, true, true, true, true}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "method " << c.facts.method << " mc " << c.facts.needs_monte_carlo
                     << " sim " << c.facts.requires_simulation << " ran "
                     << c.facts.ran_monte_carlo);
        EXPECT_EQ(evaluation_method_command(c.facts, false), c.menu);
        EXPECT_EQ(evaluation_method_command(c.facts, true), c.ribbon);
    }
}

}  // namespace
}  // namespace jov
