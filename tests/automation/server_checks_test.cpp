// The server's own checks: who may connect, and where the socket may live.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/automation_server.h"

namespace jov {
namespace {

// The peer's user is read from the socket itself, then compared with the server's user in a
// separate call, so the second step can be tried with made-up ids.
TEST(AutomationPeer, OnlyTheServersOwnUserMayDriveIt) {
    // The real check on a connected pair of sockets finds this process's user.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A filler that a successful call has to overwrite, or the comparison with getuid() below
    // fails.
    uid_t peer = 12345;
    EXPECT_TRUE(automation_peer_uid(pair[0], peer));
    EXPECT_EQ(peer, ::getuid());
    EXPECT_TRUE(automation_peer_allowed(peer, ::getuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    // With no valid descriptor there is no peer to ask, and the return value has to say so.
    EXPECT_FALSE(automation_peer_uid(-1, peer));
    // A stand-in for a client of another user: refused.
    EXPECT_FALSE(automation_peer_allowed(::getuid() + 1, ::getuid()));
    // User 0 gets no exemption: root is refused when the server runs as user 1000.
    EXPECT_FALSE(automation_peer_allowed(0, 1000));
}

// Points XDG_RUNTIME_DIR at a fresh temporary folder for each test. The variable belongs to the
// whole process, so TearDown has to put it back for later tests.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/jov-runtime-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        saved_ = old ? old : "";
        had_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    void TearDown() override {
        if (had_) ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(root_);
    }
    std::string root_, saved_;
    // Tells an unset variable from one set to empty text; saved_ is "" for both.
    bool had_ = false;
};

TEST_F(RuntimeFolder, MakesAPrivateFolderAndRefusesOneOthersCanEnter) {
    std::string error;
    const std::string folder = automation_socket_folder(error);
    EXPECT_EQ(folder, root_ + "/jov");
    EXPECT_TRUE(error.empty());
    struct stat st = {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(folder.c_str(), 0755);
    // An existing folder with wider permissions is refused, not tightened: the result is empty and
    // the reason is in error.
    EXPECT_TRUE(automation_socket_folder(error).empty());
    EXPECT_NE(error.find("not a private folder"), std::string::npos);

    // A symbolic link in its place is refused too.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(root_ + "/elsewhere");
    std::filesystem::create_directory_symlink(root_ + "/elsewhere", folder);
    EXPECT_TRUE(automation_socket_folder(error).empty());
}

TEST(ShownLogLines, TheWindowShowsEachLineUpToItsLimitAndMarksTheCut) {
    const std::string cut = kShownLineCut;
    const std::string full(kMaxShownLogLine, 'a');
    // Each case: the pieces given in turn and what the window shows of each.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> shown;
    };
    // The counting carries over between pieces. In the growing line, 3000 letters pass, the next
    // piece is cut at the limit, "ccc" shows nothing, and the line's "\r" is dropped with its
    // tail, leaving "\ne". The two-byte letter would end one byte past the limit, so it is left
    // out whole.
    const Case cases[] = {
        {"short lines whole", {"one\r\ntwo", " more\r\n"}, {"one\r\ntwo", " more\r\n"}},
        {"a line of the limit exactly", {full + "\n"}, {full + "\n"}},
        {"a longer line cut once", {full + "bbb\nnext"}, {full + cut + "\nnext"}},
        {"a line growing over many calls",
         {std::string(3000, 'a'), std::string(2000, 'b'), "ccc", "ddd\r\ne"},
         {std::string(3000, 'a'), std::string(kMaxShownLogLine - 3000, 'b') + cut, "", "\ne"}},
        {"never inside a character",
         {std::string(kMaxShownLogLine - 1, 'a') + "\xC3\xA9z\n"},
         {std::string(kMaxShownLogLine - 1, 'a') + cut + "\n"}},
        {"empty lines", {"\n\n", ""}, {"\n\n", ""}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no line length is left over from the one before.
        ShownLogLines lines;
        ASSERT_EQ(c.pieces.size(), c.shown.size()) << c.name;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(lines.Take(c.pieces[i]), c.shown[i]) << c.name << " " << i;
    }
}

}  // namespace
}  // namespace jov
