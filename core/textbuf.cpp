/*
 * Collects bytes in buffers that grow on demand, either a temporary file mapped into memory or one
 * heap block, and maps existing files for reading. Append creates the storage on first use,
 * enlarges it when the bytes do not fit and copies them in behind used, which the code keeps
 * within mapped_size or capacity. Growth may move the storage, so a pointer taken from view or
 * data must be fetched again after an Append. When growth fails, the mapped buffer closes itself
 * and raises an engine error, while the heap buffer keeps its text and returns false.
 */
#include "core/textbuf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "platform/files.h"

namespace jov {

namespace {

// Below this much room (half the free disk space) a mapping is not made or grown.
constexpr std::uint64_t kMinDiskRoom = 10240;
// One more than kMaxMappedSize: with at least this much room no permitted mapping can be too
// large, so the room is not compared with the request.
constexpr std::uint64_t kPlentyOfRoom = std::uint64_t{1} << 32;
// Sizes and offsets are kept in 32-bit fields, so a larger mapping could not be described.
constexpr std::uint64_t kMaxMappedSize = 0xFFFFFFFFu;

// Mapping sizes are rounded to the system's allocation granularity.
std::uint64_t allocation_granularity() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

// The unit must not be 0. With a unit of 4096, 5000 becomes 8192, 4096 stays as it is and 0 stays
// 0.
std::uint64_t round_up(std::uint64_t x, std::uint64_t unit) { return (x + unit - 1) / unit * unit; }

// Half of the free space of the file system holding root; false when it cannot be had.
bool half_free_space(const std::string& root, std::uint64_t& half) {
    struct statvfs fs;
    if (::statvfs(root.c_str(), &fs) != 0) return false;
    // f_bavail counts the blocks an unprivileged process may use. 1000 blocks of 4096 bytes give
    // 1000 x 2048 = 2048000.
    half = static_cast<std::uint64_t>(fs.f_bavail) * (fs.f_frsize / 2);
    return true;
}

// Reserves the file's disk blocks up to size, so that writing through the
// mapping can never hit a full disk. Returns kErrNone or the engine error to raise.
EngineError reserve_file(int fd, std::uint64_t size) {
    if (size == 0) return kErrNone;
    // posix_fallocate returns the error number instead of setting errno, and it refuses a length
    // of 0, hence the early return above.
    const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == 0) return kErrNone;
    return rc == ENOSPC ? kErrInsufficientDiskSpace : kErrTempFile;
}

}  // namespace

void MappedFileBuffer::CreateTemp() {
    Close();
    const std::string folder = temp_directory();
    std::string name = folder + "/JOVXXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs the string's own writable
    // characters.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) raise_engine_error(kErrTempFile);
    // The file has no name from here on: it disappears with its descriptor,
    // even when the program ends abnormally.
    ::unlink(name.c_str());
    path = name;
    root = folder;

    // The descriptor is not yet in file, so Close would not reach it; each failure has to close it
    // here.
    auto fail = [fd](EngineError code) {
        ::close(fd);
        raise_engine_error(code);
    };

    std::uint64_t half = 0;
    if (!half_free_space(root, half)) fail(kErrTempFile);

    const std::uint64_t granularity = allocation_granularity();
    const std::uint64_t initial = round_up(initial_size, granularity);
    const std::uint64_t step = round_up(growth_step, granularity);
    if (initial > kMaxMappedSize || step > kMaxMappedSize) fail(kErrTempFile);
    initial_size = static_cast<std::uint32_t>(initial);
    growth_step = static_cast<std::uint32_t>(step);

    // With 50000 bytes as half the free space and 65536 asked for, the first mapping is 50000
    // bytes; with 9000 it fails, being under kMinDiskRoom.
    std::uint64_t first = initial;
    if (half < kPlentyOfRoom && half <= initial) {
        if (half < kMinDiskRoom) fail(kErrInsufficientDiskSpace);
        first = half;
    }

    if (const EngineError code = reserve_file(fd, first); code != kErrNone) fail(code);
    char* mapped = nullptr;
    // mmap refuses a length of 0, so an initial size of 0 leaves no view and the first Append that
    // brings bytes makes the mapping.
    if (first != 0) {
        void* v = ::mmap(nullptr, first, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (v == MAP_FAILED) fail(kErrTempFile);
        mapped = static_cast<char*>(v);
    }
    // The fields are set only after every step has succeeded, so a failure leaves the buffer
    // closed.
    file = fd;
    view = mapped;
    mapped_size = static_cast<std::uint32_t>(first);
    used = 0;
    read_cursor = 0;
}

void MappedFileBuffer::OpenRead() {
    Close();
    // Only a regular file is mapped; a pipe or a device is refused without waiting for it.
    int fd = -1;
    if (const int error = open_regular_file(path, fd); error != 0) {
        if (error == EISDIR || error == kNotRegularFile) raise_read_error(path, error);
        raise_file_error(path, -1);
    }
    auto fail = [fd]() {
        ::close(fd);
        raise_engine_error(kErrTempFile);
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) fail();
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxMappedSize) {
        ::close(fd);
        raise_read_error(path, EFBIG);
    }
    char* mapped = nullptr;
    if (size != 0) {
        void* v = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (v == MAP_FAILED) fail();
        ::madvise(v, size, MADV_SEQUENTIAL);
        mapped = static_cast<char*>(v);
    }
    file = fd;
    view = mapped;
    used = mapped_size = static_cast<std::uint32_t>(size);
    read_cursor = 0;
}

void MappedFileBuffer::Close() {
    // Must come before mapped_size is cleared, since munmap needs the length. used and read_cursor
    // keep their values; Read relies on the null view to return 0.
    if (view != nullptr) ::munmap(view, mapped_size);
    view = nullptr;
    mapped_size = 0;
    if (file >= 0) ::close(file);
    file = -1;
}

std::uint32_t MappedFileBuffer::Append(const void* bytes, std::uint32_t n) {
    if (file < 0) CreateTemp();
    // Added in 64 bits so that the sum cannot wrap before it is compared with the limit.
    const std::uint64_t need = static_cast<std::uint64_t>(used) + n;
    if (need > mapped_size) {
        auto fail = [this](EngineError code) {
            Close();
            raise_engine_error(code);
        };
        if (need > kMaxMappedSize) fail(kErrTempFile);
        const std::uint64_t extra = need - mapped_size;

        std::uint64_t half = 0;
        if (!half_free_space(root, half)) fail(kErrTempFile);

        // Whole growth steps until the bytes fit; within half the free space.
        std::uint64_t growth = growth_step != 0 ? round_up(extra, growth_step)
                                                : round_up(extra, allocation_granularity());
        if (half < kPlentyOfRoom && half <= growth) {
            // Less than a whole growth step is accepted as long as the bytes themselves fit. With
            // used 4000, n 200, 4096 bytes mapped and a step of 4096, extra is 104 and growth
            // 4096, giving 8192.
            if (half < kMinDiskRoom || half < extra) fail(kErrInsufficientDiskSpace);
            growth = half;
        }
        std::uint64_t size = mapped_size + growth;
        // need has already passed the same limit, so the shortened size still holds the bytes.
        if (size > kMaxMappedSize) size = kMaxMappedSize;

        if (view != nullptr) ::munmap(view, mapped_size);
        view = nullptr;
        mapped_size = 0;
        if (const EngineError code = reserve_file(file, size); code != kErrNone) fail(code);
        void* v = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (v == MAP_FAILED) fail(kErrTempFile);
        view = static_cast<char*>(v);
        mapped_size = static_cast<std::uint32_t>(size);
    }
    if (n != 0) std::memcpy(view + used, bytes, n);
    used = static_cast<std::uint32_t>(need);
    return used;
}

std::uint32_t MappedFileBuffer::Read(void* destination, std::uint32_t n) {
    if (view == nullptr || read_cursor >= used) return 0;
    const std::uint32_t left = used - read_cursor;
    const std::uint32_t count = n < left ? n : left;
    std::memcpy(destination, view + read_cursor, count);
    read_cursor += count;
    return count;
}

void GlobalTextBuffer::Create() {
    Free();
    // malloc may return null for a size of 0; asking for at least one byte makes null mean failure
    // alone. capacity still records 0.
    void* block = std::malloc(initial_size != 0 ? initial_size : 1);
    if (block == nullptr) raise_engine_error(kErrInsufficientMemory);
    data = static_cast<char*>(block);
    used = 0;
    capacity = initial_size;
}

void GlobalTextBuffer::Free() {
    std::free(data);
    data = nullptr;
    capacity = 0;
    used = 0;
}

bool GlobalTextBuffer::Append(const void* bytes, std::uint64_t n) {
    if (data == nullptr) Create();
    // used never exceeds capacity, so the subtraction cannot wrap, whereas used + n could. A block
    // that cannot be made on first use raises Create's engine error instead of returning false.
    if (n > capacity - used) {
        // Whole growth steps until the bytes fit; sizes no block can have fail.
        constexpr std::uint64_t kMaxBlock = PTRDIFF_MAX;
        if (growth_step == 0 || n > kMaxBlock - used) return false;
        const std::uint64_t extra = used + n - capacity;
        // With capacity 100, used 90, n 35 and a step of 10, extra is 25, steps 3 and the new
        // capacity 130.
        const std::uint64_t steps = extra / growth_step + (extra % growth_step != 0 ? 1 : 0);
        if (steps > (kMaxBlock - capacity) / growth_step) return false;
        const std::uint64_t grown = capacity + steps * growth_step;
        // A failed realloc leaves the old block valid, so data is replaced only after the null
        // test.
        void* block = std::realloc(data, grown);
        if (block == nullptr) return false;
        data = static_cast<char*>(block);
        capacity = grown;
    }
    if (n != 0) std::memcpy(data + used, bytes, n);
    used += n;
    return true;
}

// used does not move: bytes written beyond it are not part of the text, and a later Append writes
// over them.
void GlobalTextBuffer::WriteAt(std::uint64_t offset, const void* bytes, std::uint64_t n) {
    std::memcpy(data + offset, bytes, n);
}

void GlobalTextBuffer::ReadAt(std::uint64_t offset, void* destination, std::uint64_t n) const {
    std::memcpy(destination, data + offset, n);
}

}  // namespace jov
