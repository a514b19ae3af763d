#include "core/host_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "platform/dynlib.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// A host that only counts what reaches it.
class CountingHost : public HeadlessHost {
public:
    void pump_messages() override { ++pumps; }
    void append_to_log_pane(std::string_view text, const LogCharFormat*, int) override {
        pane += text;
    }
    int pumps = 0;
    std::string pane;
};

TEST(HostInterface, TheInstalledHostServesUntilTheOneBeforeIsPutBack) {
    HostInterface* const before = install_host(nullptr);  // the built-in host
    HostInterface& built_in = host();
    EXPECT_NE(dynamic_cast<HeadlessHost*>(&built_in), nullptr);

    CountingHost first;
    CountingHost second;
    EXPECT_EQ(install_host(&first), nullptr);
    EXPECT_EQ(&host(), &first);
    EXPECT_EQ(install_host(&second), &first);
    session_log_write("to the second");
    EXPECT_EQ(install_host(&first), &second);
    session_log_write("to the first");
    EXPECT_EQ(second.pane, "to the second");
    EXPECT_EQ(first.pane, "to the first");

    EXPECT_EQ(install_host(nullptr), &first);
    EXPECT_EQ(&host(), &built_in);
    install_host(before);
}

TEST(HostInterface, AUnsetTestBehaviourFallsThroughToTheHostBefore) {
    CountingHost base;
    HostInterface* const before = install_host(&base);
    {
        fixture::TestHost outer;
        std::vector<std::string> boxes;
        outer.box = [&](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDNO;
        };
        fixture::TestHost inner;
        inner.pump = [] {};
        host().pump_messages();                      // the inner host's own
        host().append_to_log_pane("x", nullptr, 0);  // falls through to the base host
        EXPECT_EQ(host().show_message_box("asked", MB_YESNO), IDNO);  // through the outer one
        EXPECT_EQ(base.pumps, 0);
        EXPECT_EQ(base.pane, "x");
        EXPECT_EQ(boxes, std::vector<std::string>{"asked"});
    }
    EXPECT_EQ(&host(), &base);
    install_host(before);
}

// The Yes-to-all question of a host without windows is a Yes/No/Cancel box where No cancels.
TEST(HeadlessHost, YesToAllQuestionIsABoxWhoseNoCancels) {
    const int saved_batch = error_state.batch_mode;
    error_state.batch_mode = 0;
    fixture::TestHost box_host;
    int answer = 0;
    unsigned style = 0;
    box_host.box = [&](const std::string&, unsigned s) {
        style = s;
        return answer;
    };
    HeadlessHost headless;
    const int cases[][2] = {{IDYES, IDYES}, {IDNO, IDCANCEL}, {IDCANCEL, IDCANCEL}};
    for (const auto& c : cases) {
        answer = c[0];
        EXPECT_EQ(headless.ask_yes_all("Go on?", "Title", "Yes &All"), c[1]) << c[0];
        EXPECT_EQ(style & MB_TYPEMASK, MB_YESNOCANCEL);
    }
    error_state.batch_mode = saved_batch;
}

// Without a desktop the library folder is the program's own, and start-up searches it for the
// distribution-moment library.
TEST(HeadlessHost, LibraryFolderIsTheProgramsOwn) {
    HeadlessHost headless;
    EXPECT_EQ(headless.program_library_folder(), program_library_folder());
    EXPECT_FALSE(headless.program_library_folder().empty());
    EXPECT_EQ(headless.named_distribution_library_path(), "");
}

}  // namespace
}  // namespace jov
