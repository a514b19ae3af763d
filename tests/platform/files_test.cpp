#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
    // The target is a folder, a pipe or a device (through a link): it stays what it is, and no
    // temporary file is left.
    const std::string target = folder.file("occupied");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(write_file_atomic(target, "data"), EISDIR);
    EXPECT_TRUE(directory_exists(target));
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(write_file_atomic(pipe, "data"), kNotRegularFile);
    const std::string device = folder.file("null");
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    EXPECT_EQ(write_file_atomic(device, "data"), kNotRegularFile);
    struct stat info = {};
    ASSERT_EQ(::stat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(entries_in(folder.path()), 3u);

    EXPECT_EQ(write_file_atomic(folder.file("missing/a.txt"), "data"), ENOENT);
    EXPECT_EQ(entries_in(folder.path()), 3u);
}

// Gives a test a minute: a reader that waits on a pipe ends the test with SIGALRM instead of
// hanging it.
struct Watchdog {
    Watchdog() { ::alarm(60); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

// A file of `size` bytes that takes no room on disk.
void make_sparse_file(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(Files, WholeFileReadTakesRegularFilesWithinTheBoundOnly) {
    Watchdog watchdog;
    TempFolder folder;
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = folder.file("zero.jov");
    ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
    const std::string sparse = folder.file("sparse");
    make_sparse_file(sparse, off_t{1} << 33);  // 8 GiB
    const std::string exact = folder.file("exact");
    ASSERT_EQ(write_file_atomic(exact, "0123456789"), 0);

    struct Case {
        const char* name;
        std::string path;
        std::uint64_t bound;
        int error;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"a device", "/dev/zero", kNoFileSizeLimit, kNotRegularFile, ""},
        {"a link to a device", zero_link, kNoFileSizeLimit, kNotRegularFile, ""},
        {"a pipe nobody writes", fifo, kNoFileSizeLimit, kNotRegularFile, ""},
        {"a folder", folder.path(), kNoFileSizeLimit, EISDIR, ""},
        {"a missing file", folder.file("none"), kNoFileSizeLimit, ENOENT, ""},
        {"a file past the bound", sparse, std::uint64_t{1} << 20, EFBIG, ""},
        {"a file one byte past the bound", exact, 9, EFBIG, ""},
        {"a file just within the bound", exact, 10, 0, "0123456789"},
        // Files of /proc are regular but tell no size: they are read to their end.
        {"a file that tells no size", "/proc/self/stat", 4096, 0, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "stale";
        EXPECT_EQ(read_whole_file(c.path, out, c.bound), c.error);
        if (c.content == "?")
            EXPECT_EQ(out.substr(0, std::to_string(::getpid()).size() + 1),
                      std::to_string(::getpid()) + " ");
        else
            EXPECT_EQ(out, c.content);

        int fd = -1;
        const int open_error = open_regular_file(c.path, fd);
        EXPECT_EQ(open_error, c.error == EFBIG ? 0 : c.error);
        EXPECT_EQ(fd >= 0, open_error == 0);
        if (fd >= 0) {
            // The descriptor reads normally, without the open's no-wait mode.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        }
    }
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

// The content and mode of a file as they are on disk.
struct FileState {
    std::string content;
    mode_t mode = 0;
};

FileState state_of(const std::string& path) {
    FileState state;
    read_whole_file(path, state.content);
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0) state.mode = info.st_mode & 07777;
    return state;
}

// A file nobody may write is refused whoever runs the program (root included, whom the system
// would let replace it); one that anybody may write is replaced.
TEST(Files, AtomicWriteRefusesFilesThatNobodyMayWrite) {
    TempFolder folder;
    struct Case {
        mode_t mode;
        int error;
    };
    for (const Case c : {Case{0444, EACCES}, Case{0400, EACCES}, Case{0, EACCES}, Case{0644, 0},
                         Case{0464, 0}, Case{0446, 0}}) {
        SCOPED_TRACE(c.mode);
        const std::string path = folder.file("workspace.da");
        ::unlink(path.c_str());
        ASSERT_EQ(write_file_atomic(path, "old"), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(write_file_atomic(path, "new"), c.error);
        const FileState after = state_of(path);
        EXPECT_EQ(after.content, c.error == 0 ? "new" : "old");
        EXPECT_EQ(after.mode, c.mode);
        EXPECT_EQ(entries_in(folder.path()), 1u);  // no temporary file is left
    }
}

// A folder that nobody may write takes no new file and no replaced one, whoever runs the
// program (root included, whom the system would let write there); a folder that somebody may
// write does.
TEST(Files, AtomicWriteRefusesFoldersThatNobodyMayWrite) {
    TempFolder folder;
    struct Case {
        mode_t mode;
        int error;
    };
    for (const Case c : {Case{0555, EACCES}, Case{0500, EACCES}, Case{0755, 0}, Case{0575, 0}}) {
        SCOPED_TRACE(c.mode);
        const std::string inner = folder.file("inner");
        std::filesystem::remove_all(inner);
        ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
        const std::string kept = path_join(inner, "kept.da");
        ASSERT_EQ(write_file_atomic(kept, "old"), 0);
        ASSERT_EQ(::chmod(inner.c_str(), c.mode), 0);
        EXPECT_EQ(write_file_atomic(path_join(inner, "new.da"), "new"), c.error);
        EXPECT_EQ(write_file_atomic(kept, "new"), c.error);
        EXPECT_EQ(state_of(kept).content, c.error == 0 ? "new" : "old");
        EXPECT_EQ(entries_in(inner), c.error == 0 ? 2u : 1u);
        ASSERT_EQ(::chmod(inner.c_str(), 0755), 0);
    }
}

// A write to a symbolic link (absolute, relative to the link's folder, or a chain of links)
// lands in the file the link leads to, in that file's folder: the link stays a link. A link to
// nothing yet makes the file it names; a loop of links is refused.
TEST(Files, AtomicWriteGoesThroughSymbolicLinksToTheirFile) {
    TempFolder folder;
    const std::string real_folder = folder.file("real");
    const std::string link_folder = folder.file("links");
    ASSERT_EQ(::mkdir(real_folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(link_folder.c_str(), 0755), 0);
    const std::string real = path_join(real_folder, "model.da");
    ASSERT_EQ(write_file_atomic(real, "old"), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    struct Case {
        const char* link;
        std::string to;
    };
    const std::string absolute = path_join(link_folder, "absolute.da");
    const std::string relative = path_join(link_folder, "relative.da");
    const std::string chained = path_join(link_folder, "chained.da");
    ASSERT_EQ(::symlink(real.c_str(), absolute.c_str()), 0);
    ASSERT_EQ(::symlink("../real/model.da", relative.c_str()), 0);
    ASSERT_EQ(::symlink("relative.da", chained.c_str()), 0);
    int n = 0;
    for (const std::string& link : {absolute, relative, chained}) {
        SCOPED_TRACE(link);
        std::string target;
        ASSERT_EQ(resolve_write_target(link, target), 0);
        EXPECT_TRUE(std::filesystem::equivalent(target, real));
        const std::string text = "content " + std::to_string(++n);
        ASSERT_EQ(write_file_atomic(link, text), 0);
        struct stat info = {};
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(state_of(real).content, text);
        EXPECT_EQ(state_of(real).mode, 0640u);
        EXPECT_EQ(entries_in(real_folder), 1u);
        EXPECT_EQ(entries_in(link_folder), 3u);
    }
    const std::string dangling = path_join(link_folder, "dangling.da");
    ASSERT_EQ(::symlink("../real/new.da", dangling.c_str()), 0);
    ASSERT_EQ(write_file_atomic(dangling, "made"), 0);
    EXPECT_EQ(state_of(path_join(real_folder, "new.da")).content, "made");
    const std::string loop = path_join(link_folder, "loop.da");
    ASSERT_EQ(::symlink("loop.da", loop.c_str()), 0);
    EXPECT_EQ(write_file_atomic(loop, "never"), ELOOP);
    EXPECT_EQ(entries_in(link_folder), 5u);
}

// The streaming writer: bytes written in pieces replace the target only on Commit; a writer
// discarded or destroyed before it leaves the target as it was and nothing beside it.
TEST(Files, AtomicFileWriterReplacesOnlyOnCommit) {
    TempFolder folder;
    const std::string path = folder.file("export.csv");
    ASSERT_EQ(write_file_atomic(path, "previous"), 0);
    {
        AtomicFileWriter file;
        ASSERT_EQ(file.Open(path), 0);
        ASSERT_EQ(file.Write("half"), 0);
        EXPECT_EQ(entries_in(folder.path()), 2u);
    }
    EXPECT_EQ(state_of(path).content, "previous");
    EXPECT_EQ(entries_in(folder.path()), 1u);
    AtomicFileWriter file;
    ASSERT_EQ(file.Open(path), 0);
    ASSERT_EQ(file.Write("line 1\r\n"), 0);
    ASSERT_EQ(file.Write("line 2\r\n"), 0);
    file.Discard();
    EXPECT_EQ(file.Write("x"), EBADF);
    EXPECT_EQ(state_of(path).content, "previous");
    ASSERT_EQ(file.Open(path), 0);
    ASSERT_EQ(file.Write("line 1\r\n"), 0);
    ASSERT_EQ(file.Write("line 2\r\n"), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(state_of(path).content, "line 1\r\nline 2\r\n");
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

// The head of a file is read without the rest: the first bytes of a 3 GB file that takes no
// room, all of a short file, and the errors of a whole-file read for what is not one.
TEST(Files, FileHeadReadsOnlyTheFirstBytes) {
    Watchdog watchdog;
    TempFolder folder;
    const std::string big = folder.file("big.bin");
    make_sparse_file(big, off_t{3} << 30);
    std::string head;
    ASSERT_EQ(read_file_head(big, 8, head), 0);
    EXPECT_EQ(head, std::string(8, '\0'));
    const std::string small = folder.file("small.bin");
    ASSERT_EQ(write_file_atomic(small, "abc"), 0);
    ASSERT_EQ(read_file_head(small, 8, head), 0);
    EXPECT_EQ(head, "abc");
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_file_head(pipe, 8, head), kNotRegularFile);
    EXPECT_EQ(read_file_head(folder.path(), 8, head), EISDIR);
    EXPECT_EQ(read_file_head(folder.file("none"), 8, head), ENOENT);
    EXPECT_EQ(head, "");
}

// The temporary files of the folder, by name.
std::vector<std::string> temp_files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A process that has started and ended (and been waited for): its number names no process.
pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// A save killed mid-write leaves its temporary file beside the target; the next save of that
// target removes it, and the leftovers of other targets and of writers that still run stay.
TEST(Files, AtomicWriteRemovesTemporaryFilesOfKilledSaves) {
    TempFolder folder;
    const std::string target = folder.file("model.da");
    ASSERT_EQ(write_file_atomic(target, "first"), 0);

    // The child saves a large workspace, and is killed with SIGKILL once its file passes
    // 64 KB: the size limit stops the write, and the signal of the limit kills it.
    const pid_t writer = fork();
    if (writer == 0) {
        struct sigaction kill_self = {};
        kill_self.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
        ::sigaction(SIGXFSZ, &kill_self, nullptr);
        const rlimit size{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &size);
        write_file_atomic(target, std::string(std::size_t{1} << 20, 'w'));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    const std::vector<std::string> left = temp_files_in(folder.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".model.da." + std::to_string(writer) + ".", 0), 0u) << left[0];
    EXPECT_EQ(state_of(target).content, "first");

    // Leftovers that must stay: another target's; one of a writer that still runs (this
    // process's parent stands for it); one whose writer is gone but whose lock is held.
    const pid_t gone = ended_process();
    const std::string other = ".other.da." + std::to_string(gone) + ".0.tmp";
    const std::string live = ".model.da." + std::to_string(::getppid()) + ".3.tmp";
    const std::string locked = ".model.da." + std::to_string(gone) + ".7.tmp";
    const std::string stale = ".model.da." + std::to_string(gone) + ".1.tmp";
    const std::string unlike = ".model.da.x" + std::to_string(gone) + ".1.tmp";
    for (const std::string& name : {other, live, locked, stale, unlike})
        ASSERT_EQ(write_file_atomic(folder.file(name), "partial"), 0);
    FileWriteLock holder;
    ASSERT_EQ(holder.lock(folder.file(locked), false), 0);

    ASSERT_EQ(write_file_atomic(target, "second"), 0);
    EXPECT_EQ(state_of(target).content, "second");
    std::vector<std::string> expected = {other, live, locked, unlike};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(temp_files_in(folder.path()), expected);

    // Once its lock is let go, the last stale one goes with the next save.
    holder.release();
    ASSERT_EQ(write_file_atomic(target, "third"), 0);
    expected.erase(std::find(expected.begin(), expected.end(), locked));
    EXPECT_EQ(temp_files_in(folder.path()), expected);
}

}  // namespace
}  // namespace jov
