// Large zeroed memory straight from the system, for pool regions and big tables.
//
// Fresh pages cost a fault each when first touched; for tables of megabytes that is most of
// their cost. Memory from here is aligned to the huge-page size, asks the system for huge
// pages and is filled with pages in one call per step, so it faults in large pieces or not at
// all. Both are hints: where the system declines them the memory still works, page by page.
#pragma once

#include <cstddef>
#include <new>

namespace jov {

// Huge-page size: the alignment of mapped memory and the step in which it is filled.
inline constexpr std::size_t kSystemMemoryStep = std::size_t{2} << 20;

// `bytes` (a multiple of kSystemMemoryStep) of zeroed memory aligned to kSystemMemoryStep,
// not yet filled with pages; null when the system has none.
char* system_map(std::size_t bytes);

// Gives memory from system_map back; `bytes` as asked for.
void system_unmap(char* p, std::size_t bytes);

// Fills [p, p + bytes) with writable pages now; p page-aligned. One huge page a call: a call
// holds the process's memory map for its whole range, and a thread that maps memory meanwhile
// (one that starts a thread, say) waits for it.
void system_fill(char* p, std::size_t bytes);

// The memory the system could give without swapping now: its own estimate where it has one,
// else its free pages.
std::size_t available_memory();

// Memory for a big table: `bytes` (a multiple of kSystemMemoryStep) with its first `used` bytes
// filled with pages, holding whatever it held before; null when the system has none. Mappings
// given back with table_unmap are kept, up to a limit, for the next table of the same size, so
// a table built again (each compile builds its name table afresh) finds its pages in place.
char* table_map(std::size_t bytes, std::size_t used);
void table_unmap(char* p, std::size_t bytes);

// Allocator for big tables (hash tables, symbol lists) that grow to megabytes: arrays of at
// least kSystemMemoryStep / 2 bytes come from table_map; smaller ones from the heap.
template <typename T>
struct LargeTableAllocator {
    using value_type = T;
    LargeTableAllocator() = default;
    template <typename U>
    LargeTableAllocator(const LargeTableAllocator<U>&) {}

    static constexpr std::size_t kMappedFrom = kSystemMemoryStep / 2;

    static std::size_t mapped_bytes(std::size_t bytes) {
        return (bytes + kSystemMemoryStep - 1) & ~(kSystemMemoryStep - 1);
    }

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedFrom) return static_cast<T*>(::operator new(bytes));
        char* p = table_map(mapped_bytes(bytes), bytes);
        if (p == nullptr) throw std::bad_alloc();
        return reinterpret_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedFrom)
            ::operator delete(p);
        else
            table_unmap(reinterpret_cast<char*>(p), mapped_bytes(bytes));
    }

    template <typename U>
    bool operator==(const LargeTableAllocator<U>&) const {
        return true;
    }
};

}  // namespace jov
