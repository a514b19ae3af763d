#include "faulttree/analysis/node_arrays.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "core/system_memory.h"

namespace jov::ft {

// Arrays of a huge page or more come aligned from the system, asking for huge pages.
void* allocate_node_block(std::size_t bytes) {
    if (bytes < kSystemMemoryStep) return ::operator new(bytes);
    if (bytes > SIZE_MAX - kSystemMemoryStep) throw std::bad_alloc();
    const std::size_t rounded = (bytes + kSystemMemoryStep - 1) & ~(kSystemMemoryStep - 1);
    char* block = system_map(rounded);
    if (!block) throw std::bad_alloc();
    return block;
}

void* grow_node_block(void* block, std::size_t bytes, std::size_t used, std::size_t larger) {
    char* grown = static_cast<char*>(allocate_node_block(larger));
    const std::size_t mapped = (bytes + kSystemMemoryStep - 1) & ~(kSystemMemoryStep - 1);
    if (block && bytes >= kSystemMemoryStep) {
        if (::mremap(block, mapped, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, grown) != MAP_FAILED) {
            // The old pages now begin the new block; what lies past them is fresh and zero.
            return grown;
        }
        // A move that failed may have unmapped the start of the new block: it is mapped again
        // before the entries are copied there.
        if (::mmap(grown, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
            release_node_block(grown, larger);
            throw std::bad_alloc();
        }
    }
    if (used) std::memcpy(grown, block, used);
    if (larger < kSystemMemoryStep) std::memset(grown + used, 0, larger - used);
    release_node_block(block, bytes);
    return grown;
}

void release_node_block(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kSystemMemoryStep)
        ::operator delete(block);
    else
        system_unmap(static_cast<char*>(block), (bytes + kSystemMemoryStep - 1) &
                                                    ~(kSystemMemoryStep - 1));
}

}  // namespace jov::ft
