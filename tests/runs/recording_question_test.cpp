// The question before a run records endpoints: no question for small sets, a refusal past
// 2 GB, the Yes/No question for sets too large to show and the three-button question for large
// ones that can be shown, with the remembered answer kept in the run options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/prompt.h"
#include "engine/run_context.h"
#include "lang/sequence.h"
#include "runs/prepare.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Kilobytes are rounded up, so a single byte already reads 1K and 1048575 reads 1024K, not 1.0M. M
// and G are binary units with one decimal: 20000000 / 1048576 = 19.07, shown as 19.1M.
TEST(ByteSizeTextTest, ByteSizesAsTheQuestionsShowThem) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {{0, "0"},          {1, "1K"},          {1023, "1K"},
                          {1024, "1K"},      {1048575, "1024K"}, {1048576, "1.0M"},
                          {20000000, "19.1M"}, {3221225472ull, "3.0G"}};
    for (const Case& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

// Drives confirm_endpoint_recording without a user: a test sets the database size, the remembered
// choice and the scripted answer, then inspects the request the prompt handler captured. The
// context holds plain pointers to the fixture's model and options, so a change to either is seen
// by the next call.
class RecordingQuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        // Batch mode is global state, so the old value is kept here and put back in TearDown;
        // otherwise it would carry over into later tests.
        error_state.batch_mode = 0;
        context.compiled_model = &model;
        context.run_options = &options;
        host_.prompt = [this](PromptRequest& r) {
            asked = r;
            ++questions;
            // The check box travels back through the request itself, while the button pressed is
            // the return value.
            r.check_state = check;
            return answer;
        };
        host_.box = [this](const std::string& text, unsigned) {
            warned = text;
            return 1;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }

    // `endpoints` endpoints of `attributes` attributes and no event: each record takes
    // 48 - 2 + 8 x (attributes - 1) bytes.
    void size(double endpoints, int attributes) {
        // The size is derived from these two counts alone, so no endpoints have to exist. For 20
        // attributes a record takes 46 + 8 x 19 = 198 bytes.
        sequence_fields(model).path_count = endpoints;
        sequence_fields(model).attribute_count = attributes;
    }

    CompiledModel model;
    RunOptions options;
    RunContext context;
    PromptRequest asked;
    int questions = 0;
    int answer = kPromptYes;
    int check = 0;
    std::string warned;

private:
    int saved_batch_ = 0;
    // Declared last and so destroyed first, before the members its handlers write to.
    fixture::TestHost host_;
};

TEST_F(RecordingQuestionTest, SmallSetsAndRememberedChoicesAskNothing) {
    struct Case {
        double endpoints;
        int attributes;
        int choice;
        int display;
    };
    // A choice of 2 means nothing is remembered, yet the first two rows still pass without a
    // question because they are small. Choices 0 and 1 are remembered answers: record only, and
    // display.
    const Case cases[] = {
        {50000, 1, 2, 1},    // 2.3 MB, shown
        {50000, 20, 2, 1},   // 46 + 152 = 198 bytes a record: 9.9 MB
        {200000, 1, 0, 0},   // too many to show, recorded without a question
        {200000, 1, 1, 1},
        {50000, 50, 0, 0},   // large: the remembered choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoints);
        size(c.endpoints, c.attributes);
        options.large_endpoint_display = c.choice;
        // Starts at a value no row expects, so a call that leaves the field alone fails the test.
        context.rollback_state.output.show_endpoints = -1;
        EXPECT_TRUE(confirm_endpoint_recording(context));
        EXPECT_EQ(context.rollback_state.output.show_endpoints, c.display);
        EXPECT_EQ(questions, 0);
    }
}

TEST_F(RecordingQuestionTest, SetsTooLargeToShowAskYesOrNo) {
    size(200000, 2000);  // 16038 bytes a record: 3.2 GB
    EXPECT_FALSE(confirm_endpoint_recording(context));
    // The refusal arrives through the message box, not the prompt, which is why the question count
    // stays at zero.
    EXPECT_EQ(warned, "Endpoint database would exceed addressable memory (2GB).");
    EXPECT_EQ(questions, 0);

    size(200000, 1);  // 9.2 MB, but 200,000 endpoints are more than can be shown
    struct Case {
        int answer, check;
        bool record;
        int choice_after;
    };
    // Yes with the box checked stores 0, record only, since display was never on offer. No is not
    // remembered even when checked: the choice stays 2.
    for (const Case c : {Case{kPromptDefaultYes, 0, true, 2}, Case{kPromptDefaultYes, 1, true, 0},
                         Case{kPromptNo, 1, false, 2}}) {
        // Reset for each row, because a choice stored by the row before would suppress the
        // question.
        options.large_endpoint_display = 2;
        context.rollback_state.output.show_endpoints = 1;
        answer = c.answer;
        check = c.check;
        EXPECT_EQ(confirm_endpoint_recording(context), c.record);
        EXPECT_EQ(asked.style, PromptStyle::YesNoCancel);
        // 200000 x 46 = 9,200,000 bytes, and divided by 1048576 that is 8.77, shown as 8.8M.
        EXPECT_EQ(asked.question,
                  "You are about to record an endpoint database that is approximately 8.8M in "
                  "size.\n\nAre you sure you would like to do so?");
        EXPECT_EQ(asked.check_text, "Don't &ask again (can be changed in Home | Run | Options).");
        EXPECT_EQ(options.large_endpoint_display, c.choice_after);
        if (c.record) {
            EXPECT_EQ(context.rollback_state.output.show_endpoints, 0);
        }
    }
    // Cancel ends the run.
    answer = kPromptCancel;
    // The question is asked again only because the last row, a No, left the choice at 2. Cancel
    // throws here, whereas No merely returns false.
    EXPECT_THROW(confirm_endpoint_recording(context), JovError);
}

TEST_F(RecordingQuestionTest, LargeSetsThatCanBeShownOfferDisplayOrRecordOnly) {
    size(50000, 50);  // 438 bytes a record: 21.9 MB
    struct Case {
        int answer, check;
        bool record;
        int display, choice_after;
    };
    // Cancel is the "Do&n't record" button here: it returns false without throwing and leaves the
    // display setting at 1.
    const Case cases[] = {
        {kPromptYes, 0, true, 1, 2},          {kPromptFirstOption, 0, true, 0, 2},
        {kPromptCancel, 0, false, 1, 2},      {kPromptYes, 1, true, 1, 1},
        {kPromptFirstOption, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        options.large_endpoint_display = 2;
        context.rollback_state.output.show_endpoints = 1;
        answer = c.answer;
        check = c.check;
        EXPECT_EQ(confirm_endpoint_recording(context), c.record);
        EXPECT_EQ(asked.style, PromptStyle::Buttons);
        EXPECT_EQ(asked.button_count, 3);
        EXPECT_EQ(asked.caption, "Record Endpoints");
        EXPECT_EQ(asked.yes_text, "&Display");
        EXPECT_EQ(asked.first_option, "&Record only");
        EXPECT_EQ(asked.cancel_text, "Do&n't record");
        // 50000 x 438 = 21,900,000 bytes, which is 20.9 binary megabytes.
        EXPECT_NE(asked.question.find("approximately 20.9M in size. If you display"),
                  std::string::npos)
            << asked.question;
        EXPECT_EQ(context.rollback_state.output.show_endpoints, c.display);
        EXPECT_EQ(options.large_endpoint_display, c.choice_after);
    }
}

}  // namespace
}  // namespace jov
