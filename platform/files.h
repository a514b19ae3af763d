// Whole-file reading and writing, existence tests, the temporary folder, and the advisory
// locks through which Jov processes share files.
//
// Every Jov process that writes a file other processes wait for (command files, result files
// of parallel recording) holds an exclusive OFD lock on it while it writes (FileWriteLock).
// A file is "free" when it exists and nobody holds such a lock on it.
//
// Functions that can fail return 0 on success and the system error number (errno) otherwise,
// so that callers can raise a file error with the number, or "disk full" for ENOSPC.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace jov {

// What the readers give for a path that names something other than a regular file: EISDIR for a
// folder, kNotRegularFile for a device, a pipe or a socket.
inline constexpr int kNotRegularFile = ENODEV;

// No bound on a whole-file read beyond the memory it needs.
inline constexpr std::uint64_t kNoFileSizeLimit = UINT64_MAX;

// Opens a regular file for reading into `fd`. A pipe or a device is never waited for or read:
// the open does not block, and anything but a regular file is closed again and refused.
// Returns 0 or the error number (ENOENT, EISDIR, kNotRegularFile, ...).
int open_regular_file(const std::string& path, int& fd);

// Reads the whole of a regular file into `out` (replacing its content). Returns 0 or the error
// number: besides those of open_regular_file, EFBIG when the file holds more than `max_size`
// bytes and ENOMEM when its bytes cannot be held in memory. `out` is empty after a failure.
int read_whole_file(const std::string& path, std::string& out,
                    std::uint64_t max_size = kNoFileSizeLimit);

// A file written beside its target and renamed over it once whole, so that a failed or
// abandoned write never harms an existing file. The target is the path with its symbolic links
// followed: a link stays a link and the file it leads to gets the new bytes. The new file gets
// mode 0666 minus the umask, or the mode of the file it replaces. Refused, whoever runs the
// program (root included): a target that nobody may write (no write bit in its mode) and a
// folder that nobody may write, with EACCES; a target that is no regular file with EISDIR (a
// folder) or kNotRegularFile (a device, a pipe, a socket); a chain of links that does not end
// with ELOOP. The temporary file is named ".<target name>.<pid>.<n>.tmp" and is locked
// (FileWriteLock's OFD lock) while it is written; such files of the same target left by a writer
// that is gone (killed mid-write) are removed first.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    // A file opened and not committed is removed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Checks the target and opens the temporary file. Returns 0 or the error number.
    int Open(const std::string& path);
    // Appends the bytes. Returns 0 or the error number.
    int Write(std::string_view data);
    // Flushes the file to disk and renames it over the target. Returns 0 or the error number;
    // after a failure the target is as it was.
    int Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();
    // The descriptor of the open temporary file (-1 when none), for writers that write to it
    // themselves.
    int fd() const { return fd_; }
    // The file the rename replaces: the path with its links followed.
    const std::string& target() const { return target_; }

private:
    int fd_ = -1;
    std::string target_;
    std::string temp_path_;
};

// Reads the first `size` bytes of a regular file into `out` (fewer when the file is shorter), so
// that a reader can look at a file's header before it reads the whole. Returns 0 or the error
// number of open_regular_file or the read.
int read_file_head(const std::string& path, std::size_t size, std::string& out);

// Writes `data` through an AtomicFileWriter. Returns 0 or the error number.
int write_file_atomic(const std::string& path, std::string_view data);

// The file a write to `path` lands in: its chain of symbolic links followed (a relative link
// from the folder of the link), up to the first name that is no link or does not exist. Returns
// 0 or the error number (ELOOP for a chain of more than 40 links).
int resolve_write_target(const std::string& path, std::string& target);

// True when the path names an existing regular file.
bool file_exists(const std::string& path);

// True when the path names an existing folder.
bool directory_exists(const std::string& path);

// Creates the folder and any missing parents with the given mode. Returns 0 or the error number.
int make_directories(const std::string& path, unsigned mode = 0777);

// The folder for temporary files: $TMPDIR when it names an existing folder, else "/tmp".
std::string temp_directory();

enum class FileLockState {
    missing,  // the file does not exist or cannot be opened for reading
    free,     // it exists and no process holds a lock on it
    held,     // another open file description holds a lock on it
};

// Tests, without taking it, whether an exclusive lock on the whole file could be taken.
FileLockState file_lock_state(const std::string& path);

// An exclusive OFD lock on a whole file, held from a successful lock() until release() or
// destruction. The file is opened for writing (created with mode 0666 minus the umask when
// missing); write() appends to it through the locked descriptor. Something other than a
// regular file (a device such as /dev/null, a pipe) is opened for writing only: it is neither
// locked nor truncated.
class FileWriteLock {
public:
    FileWriteLock() = default;
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;
    FileWriteLock(FileWriteLock&& other) noexcept;
    FileWriteLock& operator=(FileWriteLock&& other) noexcept;

    // Opens and locks the file without waiting, then truncates it when asked. Returns 0, EAGAIN
    // when another process holds a lock on it (the file is then left as it is), or another
    // error number.
    int lock(const std::string& path, bool truncate);
    // Writes all bytes at the end of the file. Returns 0 or the error number.
    int write(std::string_view data);
    // Unlocks and closes. Returns 0 or the error number of the close.
    int release();
    // True from a successful lock() until release().
    bool is_locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace jov
