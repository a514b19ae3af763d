/*
 * Maps large aligned blocks, asks the kernel to fill them with pages ahead of use, and estimates
 * the memory still available. Table memory passes through a process-wide list guarded by a mutex:
 * table_unmap puts a mapping there while the limit allows, and table_map hands it out again for an
 * equal size before it maps anew.
 */
#include "core/system_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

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

// Table mappings given back, kept for reuse up to kKeptTableBytes in all.
constexpr std::size_t kKeptTableBytes = std::size_t{64} << 20;

struct KeptTables {
    std::mutex lock;
    std::vector<std::pair<char*, std::size_t>> mappings;
    std::size_t bytes = 0;
};

// Never destroyed: tables may be given back during the static destruction at exit.
KeptTables& kept_tables() {
    static KeptTables* kept = new KeptTables;
    return *kept;
}

}  // namespace

char* table_map(std::size_t bytes, std::size_t used) {
    KeptTables& kept = kept_tables();
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        // Newest first, and only an exact size fits. The mapping leaves the list while the lock is
        // held, so two threads cannot get the same one; it is neither cleared nor filled again.
        for (std::size_t i = kept.mappings.size(); i-- > 0;) {
            if (kept.mappings[i].second != bytes) continue;
            char* p = kept.mappings[i].first;
            kept.mappings.erase(kept.mappings.begin() + static_cast<std::ptrdiff_t>(i));
            kept.bytes -= bytes;
            return p;
        }
    }
    char* p = system_map(bytes);
    if (p != nullptr) system_fill(p, used);
    return p;
}

void table_unmap(char* p, std::size_t bytes) {
    KeptTables& kept = kept_tables();
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        // A single mapping above 64 MiB is never kept; thirty-two of 2 MiB reach the limit, and
        // the next goes back to the system.
        if (kept.bytes + bytes <= kKeptTableBytes) {
            kept.mappings.emplace_back(p, bytes);
            kept.bytes += bytes;
            return;
        }
    }
    system_unmap(p, bytes);
}

char* system_map(std::size_t bytes) {
    // Mapped one step longer, then trimmed to an aligned range.
    const std::size_t length = bytes + kSystemMemoryStep;
    void* v = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (v == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(v);
    // A start 0.5 MiB past a 2 MiB boundary moves up by 1.5 MiB; that head and the 0.5 MiB left
    // behind the block are unmapped, so system_unmap later needs only the aligned range.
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
    // With 4096-byte pages, 5000 bytes become 8192. The results of the calls below are not looked
    // at, because a page left unfilled is still supplied on first touch.
    bytes = (bytes + page - 1) & ~(page - 1);
    for (std::size_t done = 0; done < bytes; done += kSystemMemoryStep)
        ::madvise(p + done, std::min(kSystemMemoryStep, bytes - done), kMadvisePopulateWrite);
}

std::size_t available_memory() {
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(f);
        if (found) return static_cast<std::size_t>(kib) * 1024;
    }
    // Reached when no MemAvailable line could be read; a result of 0 means that this source gave
    // no usable figure either.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
}

}  // namespace jov
