// The jov program run in batch mode ("jov /DA model.jov out.log") on inputs that are not what
// they seem (a device, a pipe, a folder, a file too large for the editor, in place of the
// program or the profile) and under a memory limit: each ends with its
// message and exit status 1, never with a signal or a wait for ever.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

using testing::TempFolder;

using Outcome = fixture::BatchOutcome;

struct Limits {
    std::string profile;  // JOV_PROFILE; a fresh empty profile when empty
    rlim_t address_space = RLIM_INFINITY;
};

// Runs "jov /DA <program> out.log" in `folder`.
Outcome run_batch(const std::string& folder, const std::string& program,
                  const Limits& limits = {}) {
    fixture::BatchLimits child;
    child.program = program;
    child.profile = limits.profile.empty() ? path_join(folder, "Jov.ini") : limits.profile;
    child.address_space = limits.address_space;
    return fixture::run_jov_batch(folder, child);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void make_sparse_file(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

constexpr char kSmallProgram[] =
    "chance C.{a, b} = {0.25};\nvalue P given C = 10, 2;\nsequence: gamble on C then get P\n";

// The program file is a device, a pipe, a folder, missing or larger than the editor holds: the
// run stops at once with the reason in the log and on standard error.
TEST(BatchInputs, ProgramsThatAreNoRegularFileOrTooLargeAreRefused) {
    TempFolder folder;
    ASSERT_EQ(symlink("/dev/zero", folder.file("zero.jov").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.file("pipe.jov").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.file("folder.jov").c_str(), 0755), 0);
    make_sparse_file(folder.file("huge.jov"), off_t{3} << 30);

    struct Case {
        const char* program;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"zero.jov", "File error: zero.jov; not a regular file"},
        {"pipe.jov", "File error: pipe.jov; not a regular file"},
        {"folder.jov", "File error: folder.jov; not a regular file"},
        {"missing.jov", "File error: missing.jov; Error number: 2"},
        {"huge.jov", "File error: huge.jov; too large to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome o = run_batch(folder.path(), c.program);
        EXPECT_TRUE(o.exited) << "signal " << o.signal;
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.log, std::string("\r\n*** ERROR *** ") + c.reason + "\r\n"))
            << o.log;
        EXPECT_TRUE(
            contains(o.log, std::string("Unable to load ") + c.program + " for batch run."));
        EXPECT_TRUE(contains(o.err, c.reason)) << o.err;
    }
}

// A profile that is a device, a pipe, a folder or too large is not read: the run goes on with
// the defaults, as without a profile, and gives the answer worked by hand (0.25 x 10 + 0.75 x 2).
TEST(BatchInputs, ProfilesThatAreNoRegularFileOrTooLargeAreIgnored) {
    TempFolder folder;
    ASSERT_EQ(mkfifo(folder.file("pipe.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.file("folder.ini").c_str(), 0755), 0);
    make_sparse_file(folder.file("huge.ini"), off_t{1} << 32);
    ASSERT_EQ(write_file_atomic(folder.file("model.jov"), kSmallProgram), 0);
    for (const std::string& profile : {std::string("/dev/zero"), folder.file("pipe.ini"),
                                       folder.file("folder.ini"), folder.file("huge.ini")}) {
        SCOPED_TRACE(profile);
        const Outcome o = run_batch(folder.path(), "model.jov", {profile});
        EXPECT_TRUE(o.exited) << "signal " << o.signal;
        EXPECT_EQ(o.status, 0) << o.log << o.err;
        EXPECT_TRUE(contains(o.log, "\r\nExpected value = 4.0\r\n")) << o.log;
    }
}

// A program of many values run under address-space limits from 30 MB to 80 MB: each limit runs
// out at another place (loading the program, mapping its text, the compile's pools or its
// name table growing), and every one ends with its message in the log and status 1, never with
// a signal. Where the compile runs out, the message is "Insufficient memory.".
TEST(BatchInputs, RunningOutOfMemoryEndsWithItsMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits allow";
#endif
    TempFolder folder;
    std::string program;
    constexpr int kValues = 200000;
    for (int i = 0; i < kValues; ++i) program += "value V" + std::to_string(i) + " = 1;\n";
    program += "value T = V0;\nsequence: get T\n";
    ASSERT_EQ(write_file_atomic(folder.file("model.jov"), program), 0);

    int compile_out_of_memory = 0;
    for (rlim_t megabytes = 30; megabytes <= 80; megabytes += 2) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const Outcome o = run_batch(folder.path(), "model.jov", {"", megabytes << 20});
        ASSERT_TRUE(o.exited) << "signal " << o.signal << "\n" << o.err;
        if (o.status == 0) continue;
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.log, "\r\n*** ERROR *** ")) << o.log;
        const std::size_t compiling = o.log.find("Compiling: ");
        if (compiling != std::string::npos &&
            o.log.find("\r\n*** ERROR *** Insufficient memory.\r\n", compiling) !=
                std::string::npos) {
            ++compile_out_of_memory;
            EXPECT_TRUE(contains(o.err, "Insufficient memory.")) << o.err;
        }
    }
    EXPECT_GT(compile_out_of_memory, 0);
}

}  // namespace
}  // namespace jov
