#include "core/system_memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace jov {

namespace {

// Fills a range with writable pages in one call (Linux 5.14 on; older systems refuse it and the
// pages come one fault at a time).
#ifdef MADV_POPULATE_WRITE
constexpr int kMadvisePopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kMadvisePopulateWrite = 23;
#endif

}  // namespace

char* system_map(std::size_t bytes) {
    // Mapped one step longer, then trimmed to an aligned range.
    const std::size_t length = bytes + kSystemMemoryStep;
    void* v = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (v == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(v);
    char* aligned = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(start) + kSystemMemoryStep - 1) &
        ~std::uintptr_t{kSystemMemoryStep - 1});
    if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    char* end = aligned + bytes;
    if (end != start + length) ::munmap(end, static_cast<std::size_t>(start + length - end));
    ::madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
}

void system_unmap(char* p, std::size_t bytes) { ::munmap(p, bytes); }

void system_fill(char* p, std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    bytes = (bytes + page - 1) & ~(page - 1);
    ::madvise(p, bytes, kMadvisePopulateWrite);
}

}  // namespace jov
