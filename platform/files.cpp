#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Opens a new temporary file beside the target with mode 0666 minus the umask.
int open_temp_beside(const std::string& target, std::string& temp_path) {
    static std::atomic<unsigned> counter{0};
    const std::string folder(path_directory(target));
    const std::string name(path_file_name(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1));
        temp_path = path_join(folder, "." + name + suffix);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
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

int read_whole_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0) out.clear();
    return error;
}

int write_file_atomic(const std::string& path, std::string_view data) {
    std::string temp_path;
    const int fd = open_temp_beside(path, temp_path);
    if (fd < 0) return errno;
    int error = 0;
    struct stat old = {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    }
    if (error == 0) error = write_all(fd, data);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp_path.c_str());
        return error;
    }
    sync_directory_of(path);
    return 0;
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
