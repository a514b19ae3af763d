#include "platform/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/platform/temp_folder.h"

namespace jov {
namespace {

using testing::TempFolder;

std::size_t entries_in(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(Files, AtomicWriteReadsBackExactBytes) {
    TempFolder folder;
    const std::string path = folder.file("data.bin");
    const std::string bytes("line 1\r\nline 2\r\n\0\xff tail", 22);
    ASSERT_EQ(write_file_atomic(path, bytes), 0);
    std::string read;
    ASSERT_EQ(read_whole_file(path, read), 0);
    EXPECT_EQ(read, bytes);

    // Replacing keeps the old file's mode and leaves no temporary file behind.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(write_file_atomic(path, "new"), 0);
    ASSERT_EQ(read_whole_file(path, read), 0);
    EXPECT_EQ(read, "new");
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(Files, FailedWriteLeavesTargetAndFolderAsTheyWere) {
    TempFolder folder;
    // The target is a folder: the rename fails, and the temporary file must be gone.
    const std::string target = folder.file("occupied");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    EXPECT_NE(write_file_atomic(target, "data"), 0);
    EXPECT_TRUE(directory_exists(target));
    EXPECT_EQ(entries_in(folder.path()), 1u);

    EXPECT_EQ(write_file_atomic(folder.file("missing/a.txt"), "data"), ENOENT);
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(Files, ReadReportsErrorNumber) {
    TempFolder folder;
    std::string out = "stale";
    EXPECT_EQ(read_whole_file(folder.file("none"), out), ENOENT);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(read_whole_file(folder.path(), out), EISDIR);
}

TEST(Files, ExistenceAndFolders) {
    TempFolder folder;
    const std::string nested = folder.file("a/b/c");
    EXPECT_FALSE(directory_exists(nested));
    ASSERT_EQ(make_directories(nested), 0);
    EXPECT_TRUE(directory_exists(nested));
    EXPECT_FALSE(file_exists(nested));       // a folder is not a file
    EXPECT_EQ(make_directories(nested), 0);  // already there

    const std::string file = folder.file("a/f.txt");
    ASSERT_EQ(write_file_atomic(file, "x"), 0);
    EXPECT_TRUE(file_exists(file));
    EXPECT_EQ(make_directories(file + "/sub"), ENOTDIR);
}

TEST(Files, TempDirectoryFollowsTmpdirWhenItExists) {
    TempFolder folder;
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    EXPECT_EQ(temp_directory(), folder.path());
    ::setenv("TMPDIR", folder.file("does-not-exist").c_str(), 1);
    EXPECT_EQ(temp_directory(), "/tmp");
    if (saved != nullptr) {
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(Files, LockStateFollowsWriterLock) {
    TempFolder folder;
    const std::string path = folder.file("result.csv");
    EXPECT_EQ(file_lock_state(path), FileLockState::missing);

    FileWriteLock writer;
    ASSERT_EQ(writer.lock(path, true), 0);
    EXPECT_EQ(file_lock_state(path), FileLockState::held);
    ASSERT_EQ(writer.write("a,b\r\n"), 0);
    ASSERT_EQ(writer.release(), 0);
    EXPECT_EQ(file_lock_state(path), FileLockState::free);

    std::string content;
    ASSERT_EQ(read_whole_file(path, content), 0);
    EXPECT_EQ(content, "a,b\r\n");
}

TEST(Files, SecondWriterIsRefusedAndCannotTruncate) {
    TempFolder folder;
    const std::string path = folder.file("cmd.CMD");
    FileWriteLock first;
    ASSERT_EQ(first.lock(path, true), 0);
    ASSERT_EQ(first.write("record\n"), 0);

    FileWriteLock second;
    EXPECT_EQ(second.lock(path, true), EAGAIN);
    EXPECT_FALSE(second.is_locked());
    EXPECT_EQ(second.write("x"), EBADF);

    std::string content;
    ASSERT_EQ(read_whole_file(path, content), 0);
    EXPECT_EQ(content, "record\n");

    // Moving the lock keeps it held; the moved-from object holds nothing.
    FileWriteLock moved(std::move(first));
    EXPECT_FALSE(first.is_locked());
    EXPECT_EQ(file_lock_state(path), FileLockState::held);
    moved.release();
    EXPECT_EQ(second.lock(path, true), 0);
    ASSERT_EQ(read_whole_file(path, content), 0);
    EXPECT_EQ(content, "");
}

// A device is written through, never locked or truncated: two writers of /dev/null both get it.
TEST(Files, DevicesAreOpenedWithoutLockOrTruncation) {
    FileWriteLock first;
    FileWriteLock second;
    ASSERT_EQ(first.lock("/dev/null", true), 0);
    EXPECT_EQ(second.lock("/dev/null", true), 0);
    EXPECT_EQ(first.write("discarded"), 0);
    FileWriteLock full;
    ASSERT_EQ(full.lock("/dev/full", true), 0);
    EXPECT_EQ(full.write("x"), ENOSPC);
}

}  // namespace
}  // namespace jov
