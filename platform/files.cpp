#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/paths.h"

namespace jov {

namespace {

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A whole-file lock request; OFD locks need l_pid 0.
struct flock whole_file_lock(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

// The temporary files of write_file_atomic for a target named `name`: ".<name>.<pid>.<n>.tmp".
std::string temp_name_for(std::string_view name, long pid, unsigned n) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", pid, n);
    return "." + std::string(name) + suffix;
}

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 18) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// When `entry` is a temporary file name of write_file_atomic for the target named `name`, gives
// its writer's process number.
bool parse_temp_name(std::string_view entry, std::string_view name, long& pid) {
    constexpr std::string_view kTail = ".tmp";
    if (entry.size() <= name.size() + 2 + kTail.size() || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.' ||
        entry.substr(entry.size() - kTail.size()) != kTail)
        return false;
    const std::string_view numbers =
        entry.substr(name.size() + 2, entry.size() - name.size() - 2 - kTail.size());
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !all_digits(numbers.substr(0, dot)) ||
        !all_digits(numbers.substr(dot + 1)))
        return false;
    pid = std::strtol(std::string(numbers.substr(0, dot)).c_str(), nullptr, 10);
    return pid > 0;
}

bool process_exists(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Removes the temporary files that earlier writes of the target left behind when their writer
// was killed: those whose writer no longer runs and whose lock nobody holds. Files of a live
// writer, and of other targets, stay. Failures are ignored: the write goes on regardless.
void remove_stale_temps(const std::string& target) {
    std::string folder(path_directory(target));
    if (folder.empty()) folder = ".";
    const std::string name(path_file_name(target));
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const long own = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (!parse_temp_name(entry->d_name, name, pid) || pid == own || process_exists(pid))
            continue;
        const std::string stale = path_join(folder, entry->d_name);
        const int fd = ::open(stale.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened = {};
        struct stat named = {};
        struct flock lock = whole_file_lock(F_WRLCK);
        // Removed only under its lock, and only while the name still leads to the file locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::lstat(stale.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(stale.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Opens a new temporary file beside the target with mode 0666 minus the umask, and locks it
// for as long as it is open, so that nobody takes it for a stale one.
int open_temp_beside(const std::string& target, std::string& temp_path) {
    static std::atomic<unsigned> counter{0};
    const std::string folder(path_directory(target));
    const std::string name(path_file_name(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = path_join(
            folder, temp_name_for(name, static_cast<long>(::getpid()), counter.fetch_add(1)));
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct flock lock = whole_file_lock(F_WRLCK);
            ::fcntl(fd, F_OFD_SETLK, &lock);  // a folder without locks still takes the file
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void sync_directory_of(const std::string& path) {
    std::string folder(path_directory(path));
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int open_regular_file(const std::string& path, int& fd) {
    fd = -1;
    // A device or a pipe is refused before it is opened, so that its open has no effect.
    struct stat named = {};
    if (::stat(path.c_str(), &named) != 0) return errno;
    if (S_ISDIR(named.st_mode)) return EISDIR;
    if (!S_ISREG(named.st_mode)) return kNotRegularFile;
    // The name may lead elsewhere by the time it is opened: the open does not wait, and what
    // was opened is checked again.
    int opened;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    struct stat info = {};
    int error = 0;
    if (::fstat(opened, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = kNotRegularFile;
    else if (const int flags = ::fcntl(opened, F_GETFL);
             flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return 0;
}

int read_whole_file(const std::string& path, std::string& out, std::uint64_t max_size) {
    out.clear();
    int fd = -1;
    if (const int error = open_regular_file(path, fd); error != 0) return error;
    int error = 0;
    try {
        // The size is a hint only: a file may grow while it is read, and files such as those
        // of /proc tell no size at all. The bound holds for the bytes actually read.
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            if (size > max_size)
                error = EFBIG;
            else if (size >= out.max_size())
                error = ENOMEM;
            else
                out.reserve(static_cast<std::size_t>(size));
        }
        char buffer[65536];
        while (error == 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno != EINTR) error = errno;
                continue;
            }
            if (static_cast<std::uint64_t>(n) > max_size - out.size()) {
                error = EFBIG;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (const std::length_error&) {
        error = ENOMEM;
    }
    ::close(fd);
    if (error != 0) std::string().swap(out);
    return error;
}

int read_file_head(const std::string& path, std::size_t size, std::string& out) {
    out.clear();
    int fd = -1;
    if (const int error = open_regular_file(path, fd); error != 0) return error;
    int error = 0;
    try {
        out.resize(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, out.data() + got, size - got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    ::close(fd);
    if (error != 0) out.clear();
    return error;
}

int resolve_write_target(const std::string& path, std::string& target) {
    constexpr int kMostLinks = 40;
    target = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat named = {};
        if (::lstat(target.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return 0;
        std::string to(static_cast<std::size_t>(named.st_size > 0 ? named.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), to.data(), to.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= to.size()) return ENAMETOOLONG;
        to.resize(static_cast<std::size_t>(n));
        target = is_absolute_path(to) ? to : path_join(path_directory(target), to);
    }
    return ELOOP;
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

int AtomicFileWriter::Open(const std::string& path) {
    Discard();
    if (const int error = resolve_write_target(path, target_); error != 0) return error;
    struct stat old = {};
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    // The rename would put a file in the place of a device or a pipe: such targets are refused.
    if (exists && S_ISDIR(old.st_mode)) return EISDIR;
    if (exists && !S_ISREG(old.st_mode)) return kNotRegularFile;
    // A file or a folder that nobody may write is kept as it is, even by a user whom the
    // system would let change it.
    constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    if (exists && (old.st_mode & kWriteBits) == 0) return EACCES;
    std::string folder(path_directory(target_));
    if (folder.empty()) folder = ".";
    struct stat in = {};
    if (::stat(folder.c_str(), &in) != 0) return errno;
    if (!S_ISDIR(in.st_mode)) return ENOTDIR;
    if ((in.st_mode & kWriteBits) == 0) return EACCES;
    remove_stale_temps(target_);
    const int fd = open_temp_beside(target_, temp_path_);
    if (fd < 0) {
        const int error = errno;
        temp_path_.clear();
        return error;
    }
    fd_ = fd;
    if (exists && ::fchmod(fd_, old.st_mode & 07777) != 0) {
        const int error = errno;
        Discard();
        return error;
    }
    return 0;
}

int AtomicFileWriter::Write(std::string_view data) {
    if (fd_ < 0) return EBADF;
    return write_all(fd_, data);
}

int AtomicFileWriter::Commit() {
    if (fd_ < 0) return EBADF;
    int error = ::fsync(fd_) != 0 ? errno : 0;
    // The rename comes before the close, so the file is locked until it has its final name.
    if (error == 0 && ::rename(temp_path_.c_str(), target_.c_str()) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error != 0) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        return error;
    }
    temp_path_.clear();
    sync_directory_of(target_);
    return 0;
}

void AtomicFileWriter::Discard() {
    if (fd_ < 0) return;
    ::unlink(temp_path_.c_str());
    ::close(fd_);
    fd_ = -1;
    temp_path_.clear();
}

int write_file_atomic(const std::string& path, std::string_view data) {
    AtomicFileWriter file;
    if (const int error = file.Open(path); error != 0) return error;
    if (const int error = file.Write(data); error != 0) return error;
    return file.Commit();
}

bool file_exists(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool directory_exists(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int make_directories(const std::string& path, unsigned mode) {
    if (path.empty()) return ENOENT;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/") continue;
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return errno;
        if (!directory_exists(prefix)) return ENOTDIR;
    }
    return 0;
}

std::string temp_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0' && directory_exists(tmpdir)) return tmpdir;
    return "/tmp";
}

FileLockState file_lock_state(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileLockState::missing;
    struct flock lock = whole_file_lock(F_WRLCK);
    const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
    ::close(fd);
    if (rc != 0) return FileLockState::held;
    return lock.l_type == F_UNLCK ? FileLockState::free : FileLockState::held;
}

FileWriteLock::~FileWriteLock() { release(); }

FileWriteLock::FileWriteLock(FileWriteLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileWriteLock& FileWriteLock::operator=(FileWriteLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int FileWriteLock::lock(const std::string& path, bool truncate) {
    release();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        fd_ = fd;
        return 0;
    }
    struct flock lock = whole_file_lock(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = (errno == EACCES) ? EAGAIN : errno;
        ::close(fd);
        return error;
    }
    // Truncate only once the lock is held, so that a file another process is writing is
    // never cut.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

int FileWriteLock::write(std::string_view data) {
    if (fd_ < 0) return EBADF;
    return write_all(fd_, data);
}

int FileWriteLock::release() {
    if (fd_ < 0) return 0;
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace jov
